package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.MetricValue;

@VintfStability
parcelable MetricOffset {
    int int1;
    MetricValue metricValue;
}
