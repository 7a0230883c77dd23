package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.MetricData;

@VintfStability
parcelable HealthEvent {
    long long1;
    int int2;
    List<MetricData> metricDataList;
}
