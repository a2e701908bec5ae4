// The --ai driver: the shared computer opponent (brallo/ai) in the bot's own seat.
#include "brallo/ai/ai.h"
#include "drivers.h"

namespace brallo::bot {

namespace {

class AiDriver final : public Driver {
  public:
    std::string command(const game::World& world) override {
        return ai_.command(world, world.myself);
    }

  private:
    ai::Ai ai_;
};

}  // namespace

std::unique_ptr<Driver> makeAiDriver() {
    return std::make_unique<AiDriver>();
}

}  // namespace brallo::bot
