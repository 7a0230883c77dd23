package vendor.vorlane.hardware.gnss;

import vendor.vorlane.hardware.gnss.IQevAGnssRilCallback;
import vendor.vorlane.hardware.gnss.QevAGnssRefLocation;
import vendor.vorlane.hardware.gnss.QevCommonIesCapability;
import vendor.vorlane.hardware.gnss.QevNetworkLocation;
import vendor.vorlane.hardware.gnss.QevWlanCapability;

@VintfStability
interface IQevAGnssRil {
    void setCallback(in IQevAGnssRilCallback callback);
    void sendSuplNiMessage(in String message, int length);
    void injectNlpInfo(in QevNetworkLocation location);
    void injectNlpError(byte cause);
    void injectUbpCapability(boolean motion, boolean secondary, boolean adsSupport, boolean support);
    void injectUbpInfo(byte sensorType, int measurement);
    void injectUbpError(byte cause);
    void injectWlanCapability(in QevWlanCapability capability);
    void injectWlanInfo(in long[] ids, in int[] rssi, in int[] channels, int count);
    void injectWlanError(byte cause);
    void injectLppeCommonIesCapability(in QevCommonIesCapability capability);
    void setRefLocation(in QevAGnssRefLocation location);
    void enableQevAGnssRilCallback(boolean enable);
    void sendSuplNiStream(in byte[] data, int length);
    boolean injectCivicAddresses(in String country, in String state, in String county, in String city,
            in String district, in String street, in String number, in String building, in String floor,
            in String room, in String postalCode);
}
