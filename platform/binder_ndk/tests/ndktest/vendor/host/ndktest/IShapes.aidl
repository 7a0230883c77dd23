package vendor.host.ndktest;

import vendor.host.ndktest.Capability;
import vendor.host.ndktest.Envelope;
import vendor.host.ndktest.IShapesCallback;
import vendor.host.ndktest.Kind;
import vendor.host.ndktest.Mode;
import vendor.host.ndktest.Sample;
import vendor.host.ndktest.Scalars;
import vendor.host.ndktest.Value;

// The NDK runtime's test interface: the argument and result shapes of the device's NDK
// packages that the binder-native backend does not carry.
@VintfStability
interface IShapes {
    Scalars echoScalars(in Scalars scalars);
    List<Value> echoValues(in List<Value> values);
    void start(in List<Sample> samples, in @nullable Sample event);
    int[] modes(in Mode[] modes);
    void profile(float weight, float height, int age, Kind kind);
    void setListener(in IShapesCallback listener);
    IShapesCallback getListener();
    void configure(int id, in byte[] data);
    Capability describe(Kind kind);
    void announce(in Capability capability);
    ParcelFileDescriptor reopen(in ParcelFileDescriptor fd);
    Mode strongest(in Mode[] modes);
    Envelope<byte, Kind> wrap(int quantum);
}
