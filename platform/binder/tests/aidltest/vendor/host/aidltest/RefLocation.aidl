package vendor.host.aidltest;

import vendor.host.aidltest.CellId;

@VintfStability
parcelable RefLocation {
    byte type;
    CellId cellId;
}
