package vendor.vorlane.hardware.gnss;

@VintfStability
parcelable QevAGnssRefLocationCellId {
    byte leadingByte;
    int mcc;
    int mnc;
    int lac;
    long cid;
    int tac;
    int pcid;
    int arfcn;
}
