package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable HrAlertParams {
    byte byte1;
    int int2;
    int int3;
}
