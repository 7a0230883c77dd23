package vendor.vorlane.hardware.gnss;

import vendor.vorlane.hardware.gnss.QevAGnssRefLocationCellId;

@VintfStability
parcelable QevAGnssRefLocation {
    byte type;
    QevAGnssRefLocationCellId cellId;
}
