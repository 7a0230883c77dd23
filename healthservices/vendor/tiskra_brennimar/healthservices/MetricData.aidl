package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.Aggregation;
import vendor.tiskra_brennimar.healthservices.MetricValue;

@VintfStability
parcelable MetricData {
    int int1;
    long long2;
    MetricValue metricValue;
    byte byte4;
    @nullable Aggregation aggregation;
}
