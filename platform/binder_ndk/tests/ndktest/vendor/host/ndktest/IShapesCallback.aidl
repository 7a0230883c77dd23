package vendor.host.ndktest;

import vendor.host.ndktest.Sample;
import vendor.host.ndktest.Value;

@VintfStability
interface IShapesCallback {
    void onValues(in List<Value> values);
    void onSamples(in List<Sample> samples);
}
