package vendor.vorlane.hardware.gnss;

import vendor.vorlane.hardware.gnss.IQevAGnssRil;
import vendor.vorlane.hardware.gnss.IQevGnssConfiguration;
import vendor.vorlane.hardware.gnss.IQevGnssExtra;

@VintfStability
interface IQevGnss {
    IQevAGnssRil getExtensionAGnssRil();
    IQevGnssConfiguration getExtensionGnssConfiguration();
    IQevGnssExtra getExtensionExtra();
}
