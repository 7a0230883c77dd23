package vendor.vorlane.hardware.gnss;

import vendor.vorlane.hardware.gnss.IQevGnssExtraCallback;

@VintfStability
interface IQevGnssExtra {
    void setCallback(in IQevGnssExtraCallback callback);
}
