// Linked into every fuzz target. LeakSanitizer checks for leaks after each input (libFuzzer's
// -detect_leaks), which is where a leak an input causes shows; not at exit, where the caches Qt
// keeps for the life of the process (its font engines with their FreeType and HarfBuzz data, the
// default collator) are reported as leaked although no input made them.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}
