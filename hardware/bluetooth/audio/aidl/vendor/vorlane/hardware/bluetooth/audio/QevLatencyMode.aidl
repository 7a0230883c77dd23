package vendor.vorlane.hardware.bluetooth.audio;

// Latency modes a session may switch between.
@VintfStability
@Backing(type="int")
enum QevLatencyMode {
    FREE,
    LOW_LATENCY,
}
