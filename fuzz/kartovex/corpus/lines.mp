[IMG ID]
ID=7
Name=Seed
CodePage=1251
Levels=3
Level0=24
Level1=22
Level2=20
[END-IMG ID]
[POLYLINE]
Type=0x6
Label=~[0x2a]M1
EndLevel=1
Data0=(55.0,37.0),(55.1,37.1),(55.2,37.0)
Data1=(55.0,37.0),(55.2,37.0)
[END]
