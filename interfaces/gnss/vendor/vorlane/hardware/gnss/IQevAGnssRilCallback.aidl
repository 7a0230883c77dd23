package vendor.vorlane.hardware.gnss;

@VintfStability
interface IQevAGnssRilCallback {
    void requestLppeCommonIesCapabilityCb();
    void requestNetworkLocationCb(int request);
    void requestUbpCapabilityCb();
    void requestUbpInfoCb(int request);
    void requestWifiCapabilityCb();
    void requestWifiScanCb(int request);
    void requestRefLocationCb();
    void getAddressCb(double latitude, double longitude, double altitude);
}
