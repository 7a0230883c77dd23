package vendor.vorlane.hardware.gnss;

@VintfStability
parcelable QevCommonIesCapability {
    byte ipaddr;
    boolean ass;
    boolean loc;
    boolean rel;
    byte high;
    boolean seg;
    boolean ref;
    boolean sch;
    boolean access;
    boolean segLoc;
}
