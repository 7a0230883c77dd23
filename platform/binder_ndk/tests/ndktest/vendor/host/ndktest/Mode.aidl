package vendor.host.ndktest;

@VintfStability
@Backing(type="int")
enum Mode { FREE, LOW_LATENCY = 7, BIG = 0x10000 }
