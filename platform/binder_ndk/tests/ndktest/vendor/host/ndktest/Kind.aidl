package vendor.host.ndktest;

@VintfStability
@Backing(type="byte")
enum Kind { NONE, SBC, AAC = 5 }
