package vendor.host.aidltest;

@VintfStability
interface ITestCallback {
    void onRequest();
    void onValue(int value);
    void onPosition(double latitude, double longitude, double altitude);
}
