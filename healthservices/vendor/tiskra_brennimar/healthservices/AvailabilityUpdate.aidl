package vendor.tiskra_brennimar.healthservices;

@VintfStability
union AvailabilityUpdate {
    DataTypeAvailability dataTypeAvailability;
    LocationAvailability locationAvailability;

    @VintfStability
    parcelable DataTypeAvailability {
        int int1;
        byte byte2;
        long long3;
    }

    @VintfStability
    parcelable LocationAvailability {
        byte byte1;
        long long2;
    }
}
