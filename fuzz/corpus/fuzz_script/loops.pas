var
  I, J: Integer;
  T: String;
begin
  T := '';
  for I := 1 to 30 do
  begin
    J := I;
    repeat
      J := J div 2;
      T := T + Chr(Ord('a') + J mod 26);
    until J = 0;
    if Length(T) > 200 then Break;
  end;
  Set('Greeting', '''' + T + '''');
end.
