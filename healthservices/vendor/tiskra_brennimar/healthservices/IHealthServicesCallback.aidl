package vendor.tiskra_brennimar.healthservices;

import vendor.tiskra_brennimar.healthservices.AchievedGoal;
import vendor.tiskra_brennimar.healthservices.AggregationConfigWithStartInfo;
import vendor.tiskra_brennimar.healthservices.AvailabilityUpdate;
import vendor.tiskra_brennimar.healthservices.DataUpdate;

// What the server delivers to the client that registered with setDataListener. No method is
// one-way: every delivery waits for the client's reply.
@VintfStability
interface IHealthServicesCallback {
    void onAvailabilityUpdate(in List<AvailabilityUpdate> updates);
    void onDataUpdate(in List<DataUpdate> updates);
    void onFlushCompleted(int requestId);
    void onGoalAchieved(in List<AchievedGoal> goals);
    void onNewAggregationStarted(in List<AggregationConfigWithStartInfo> aggregations);
}
