; seed
[IMG ID]
CodePage=65001
Levels=2
Level0=24
Level1=20
[END-IMG ID]
[POLYGON]
Type=0x50
Label=Forest
Data0=(54.0,36.0),(54.0,36.5),(54.5,36.5)
Data0=(54.1,36.1),(54.1,36.2),(54.2,36.2)
[END]
[POI]
Type=0x2f
SubType=0x01
Label=Fuel
Data0=(54.2,36.3)
[END]
