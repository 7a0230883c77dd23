package vendor.tiskra_brennimar.healthservices;

@VintfStability
union StatsValue {
    IntStatsValue intStatsValue;
    FloatStatsValue floatStatsValue;

    @VintfStability
    parcelable IntStatsValue {
        int int1;
        int int2;
        int int3;
    }

    @VintfStability
    parcelable FloatStatsValue {
        float float1;
        float float2;
        float float3;
    }
}
