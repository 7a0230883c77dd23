package vendor.host.aidltest;

// Bytes and booleans interleaved, as in capability records.
@VintfStability
parcelable Flags {
    byte first;
    boolean a;
    boolean b;
    byte second;
    boolean c;
}
