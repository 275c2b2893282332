var
  N: Integer;
  S: String;

procedure TitleBeforePrint(Sender: TfrxComponent);
begin
  Title.Text := 'Items ' + FormatFloat('0.00', 12.5);
  Title.Font.Color := clRed;
  Title.Font.Size := 14;
  Picture1.Visible := N mod 2 = 0;
  Shape1.Width := Shape1.Width / 2;
end;

procedure RowBeforePrint(Sender: TfrxComponent);
begin
  Inc(N);
  if <Items."QTY"> > 2 then
    ItemName.Text := UpperCase(<Items."NAME">) + ' ' + IntToStr(<Line#>)
  else
    ItemName.Memo.Text := Copy(<Items."NAME">, 1, 2);
  ItemPrice.Color := clYellow;
  if (<Line#> mod 3 = 0) and (Engine.FreeSpace < 100) then
    Engine.NewPage;
end;

procedure CrossBeforePrint(Sender: TfrxComponent);
begin
  Cross1.Visible := True;
end;

procedure SummaryBeforePrint(Sender: TfrxComponent);
begin
  Total.Text := Format('%d rows, %s', [N, S]);
  Engine.ShowBand(ReportTitle1);
end;

function Spell(X: Integer): String;
begin
  case X of
    0: Result := 'zero';
    1..9: Result := 'small';
  else
    Result := Spell(X div 10) + '+';
  end;
end;

begin
  N := 0;
  S := Spell(1234);
  while Length(S) < 20 do S := S + '.';
end.
