package vendor.vorlane.hardware.gnss;

@VintfStability
interface IQevGnssExtraCallback {
    void serviceAssertMessageCb(in String message);
}
