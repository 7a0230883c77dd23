package vendor.host.aidltest;

import vendor.host.aidltest.ITestCallback;
import vendor.host.aidltest.Location;
import vendor.host.aidltest.Flags;
import vendor.host.aidltest.RefLocation;

// The runtime's test interface: one method for each argument and result shape that the
// device's binder-native packages use.
@VintfStability
interface ITest {
    void setCallback(in ITestCallback callback);
    void sendText(in String text, int length);
    void injectLocation(in Location location);
    void injectCause(byte cause);
    void injectSwitches(boolean motion, boolean secondary, boolean ads, boolean support);
    void injectSample(byte kind, int value);
    void injectScan(in long[] ids, in int[] levels, in int[] channels, int count);
    void injectFlags(in Flags flags);
    void setRefLocation(in RefLocation location);
    void sendStream(in byte[] data, int length);
    boolean matchAll(in String first, in String second, in String third);
    ITestCallback getCallback();
    int add(int value, in String label);
    void ping();
}
