#include "universe/leap_engine.h"

#include "universe/bit_engine.h"

namespace zelk {

LeapEngine::LeapEngine(Universe& universe) : inner_(std::make_unique<BitEngine>(universe)) {}
LeapEngine::~LeapEngine() = default;
bool LeapEngine::IsAlive(int32_t x, int32_t y) const { return inner_->IsAlive(x, y); }
void LeapEngine::Clear() { inner_->Clear(); }
int LeapEngine::EditCell(bool kill, CellView& view, int32_t x, int32_t y) { return inner_->EditCell(kill, view, x, y); }
int LeapEngine::Step(uint64_t count, CellView& view) { return inner_->Step(count, view); }
void LeapEngine::VisitLive(LiveVisitor visit, void* context) const { inner_->VisitLive(visit, context); }
void LeapEngine::VisitRecordSeeds(LiveVisitor visit, void* context) const { inner_->VisitRecordSeeds(visit, context); }
double LeapEngine::HitRate() const { return 0.0; }

}  // namespace zelk
