package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.MetricOffset;
import vendor.tiskra_brennimar.healthservices.StatsOffset;

@VintfStability
union DataTypeOffset {
    MetricOffset metricOffset;
    StatsOffset statsOffset;
}
