package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.DataTypeOffset;

@VintfStability
parcelable AggregationConfig {
    int[] ints1;
    List<DataTypeOffset> dataTypeOffsetList;
    byte byte3;
    int int4;
}
