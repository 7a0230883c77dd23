package vendor.host.ndktest;

import vendor.host.ndktest.Aggregation;
import vendor.host.ndktest.Scalars;

// Nested types: a union whose members are a top-level parcelable, a nested parcelable holding
// an extension, a nullable parcelable and nullable lists of nullable parcelables.
@VintfStability
parcelable Capability {
    int int1;
    Choice choice;
    Mode mode;
    Mode[] modes;
    Kind[] kinds;

    @VintfStability
    union Choice {
        Scalars scalars;
        Vendor vendor;
        @nullable Aggregation optional;
        @nullable List<@nullable Aggregation> aggregations;
    }

    @VintfStability
    parcelable Vendor {
        int int1;
        char char2;
        ParcelableHolder extension;
    }
}
