// Internal to the record-timing library: how ShowRecordProcessing's count N
// and window SECONDS are named, what N defaults to and how long SECONDS may
// be, alike for its C entry points and its shell command.
#ifndef INC_tickwise_RecordProcessingReport_H
#define INC_tickwise_RecordProcessingReport_H

namespace tickwise {
namespace recordtiming {

const int defaultRecords = 20;
const char *const reportCommand = "ShowRecordProcessing";
const char *const reportArgument = "N (the number of records)";
const char *const windowArgument = "SECONDS";
// The longest window a report blocks the shell for.
const double maxWindowSeconds = 3600.0;

}  // namespace recordtiming
}  // namespace tickwise

#endif  // INC_tickwise_RecordProcessingReport_H
