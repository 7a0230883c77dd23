package vendor.host.ndktest;

// One member of every scalar and array kind, in an order that mixes widths.
@VintfStability
parcelable Scalars {
    byte byte1;
    char char2;
    boolean flag3;
    int int4;
    long long5;
    float float6;
    double double7;
    byte[] bytes8;
    int[] ints9;
    String text10;
}
