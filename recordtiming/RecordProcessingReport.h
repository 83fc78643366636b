// Internal to the record-timing library: how ShowRecordProcessing's count N
// is named and what it defaults to, alike for its C entry point and its
// shell command.
#ifndef INC_tickwise_RecordProcessingReport_H
#define INC_tickwise_RecordProcessingReport_H

namespace tickwise {
namespace recordtiming {

const int defaultRecords = 20;
const char *const reportCommand = "ShowRecordProcessing";
const char *const reportArgument = "N (the number of records)";

}  // namespace recordtiming
}  // namespace tickwise

#endif  // INC_tickwise_RecordProcessingReport_H
