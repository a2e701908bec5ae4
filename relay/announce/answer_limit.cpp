// Whole windows of a second, counted from the first query after the last window ended: "at
// most N in any such second" is easy to state, to check and to test, and the counts are reset
// instead of decayed, so the table never outlives its second.
#include "answer_limit.h"

namespace brallo::relay::announce {

AnswerLimit::AnswerLimit(std::uint32_t perSecond, std::uint32_t perSource, std::size_t maxSources)
    : perSecond_(perSecond), perSource_(perSource), maxSources_(maxSources) {}

bool AnswerLimit::allow(std::uint32_t source, Clock::time_point now) {
    if (now >= windowEnd_) {
        windowEnd_ = now + std::chrono::seconds(1);
        total_ = 0;
        bySource_.clear();
    }
    if (total_ >= perSecond_) return false;
    auto it = bySource_.find(source);
    if (it == bySource_.end()) {
        if (bySource_.size() >= maxSources_) return false;
        it = bySource_.emplace(source, 0).first;
    }
    if (it->second >= perSource_) return false;
    ++it->second;
    ++total_;
    return true;
}

}  // namespace brallo::relay::announce
