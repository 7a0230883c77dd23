package vendor.tiskra_brennimar.healthservices;

@VintfStability
parcelable LocationData {
    double double1;
    double double2;
    long long3;
    float float4;
    float float5;
}
