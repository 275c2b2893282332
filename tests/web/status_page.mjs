// The status page in a real browser (headless Chromium, Debian's) at a phone's width: the
// headline and the problems say what is wrong, nothing is wider than the screen, the paper roll
// shows the ticket as an image. Screenshots go to the output folder.
//   node status_page.mjs BASE_URL OUTPUT_FOLDER SECTION EXPECTED_HEADLINE EXPECTED_PROBLEM
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

const [base, out, section, headlineStart, problemStart] = process.argv.slice(2);
const phone = { width: 390, height: 844 };
let passed = 0;
let failed = 0;
function check(name, fn) {
    try {
        fn();
        passed++;
        console.log(`PASS ${name}`);
    } catch (e) {
        failed++;
        console.log(`FAIL ${name}: ${e.message}`);
    }
}

const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
});
try {
    const page = await browser.newPage();
    await page.setViewport(phone);

    await page.goto(`${base}/`, { waitUntil: 'load' });
    const headline = await page.$eval('#headline', (e) => ({
        text: e.textContent,
        color: getComputedStyle(e).color,
    }));
    const problems = await page.$$eval('#problems li', (l) => l.map((e) => e.textContent));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    const targetsShown = await page.$$eval('.target', (l) =>
        l.filter((e) => getComputedStyle(e).display !== 'none').length);
    await page.screenshot({ path: `${out}/status-390px.png`, fullPage: true });
    check('the headline says the worst problem', () =>
        assert.ok(headline.text.startsWith(headlineStart), headline.text));
    check('the headline is red', () => assert.equal(headline.color, 'rgb(153, 0, 0)'));
    check('the problems name the printer', () =>
        assert.ok(problems.some((p) => p.startsWith(problemStart)), problems.join(' | ')));
    check('nothing is wider than 390 px', () => assert.ok(width <= phone.width, `${width} px`));
    check('targets are left out on a phone', () => assert.equal(targetsShown, 0));

    await page.goto(`${base}/printers/${encodeURIComponent(section)}`, { waitUntil: 'load' });
    const images = await page.$$eval('img', (l) =>
        l.map((i) => ({ natural: i.naturalWidth, shown: i.getBoundingClientRect().width })));
    const rollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
    await page.screenshot({ path: `${out}/paper-roll-390px.png`, fullPage: true });
    check('the paper roll shows the ticket image', () => {
        assert.ok(images.length >= 1, 'no image');
        assert.ok(images[0].natural >= 384, `natural width ${images[0].natural}`);
        assert.ok(images[0].shown > 0 && images[0].shown <= phone.width, `${images[0].shown} px`);
    });
    check('the paper roll fits 390 px', () => assert.ok(rollWidth <= phone.width, `${rollWidth} px`));

    // The narrowest phones in use: 360 px.
    await page.setViewport({ width: 360, height: 740 });
    await page.goto(`${base}/`, { waitUntil: 'load' });
    const narrow = await page.evaluate(() => document.documentElement.scrollWidth);
    check('nothing is wider than 360 px either', () => assert.ok(narrow <= 360, `${narrow} px`));

    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(`${base}/`, { waitUntil: 'load' });
    const wideTargets = await page.$$eval('.target', (l) =>
        l.filter((e) => getComputedStyle(e).display !== 'none').length);
    await page.screenshot({ path: `${out}/status-1280px.png`, fullPage: true });
    check('targets are shown on a wide screen', () => assert.ok(wideTargets >= 1));
} finally {
    await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
