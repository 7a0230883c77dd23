package vendor.host.aidltest;

@VintfStability
parcelable CellId {
    byte lead;
    int mcc;
    int mnc;
    long cid;
    int tac;
}
