package vendor.host.ndktest;

// Scalar members follow the tag directly.
@VintfStability
union Value {
    int intValue;
    float floatValue;
    byte[] bytesValue;
}
