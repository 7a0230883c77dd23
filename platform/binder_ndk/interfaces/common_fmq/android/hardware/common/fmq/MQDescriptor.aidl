package android.hardware.common.fmq;

import android.hardware.common.NativeHandle;
import android.hardware.common.fmq.GrantorDescriptor;

// A fast message queue as it travels: its regions, the handle holding their memory, the size
// of one element and the queue's flags. T and Flavor only type the queue in C++.
@VintfStability
parcelable MQDescriptor<T, Flavor> {
    GrantorDescriptor[] grantors;
    NativeHandle handle;
    int quantum;
    int flags;
}
