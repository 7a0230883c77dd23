package vendor.vorlane.hardware.gnss;

@VintfStability
interface IQevGnssConfiguration {
    void setExtensionConfiguration(in String configuration);
}
