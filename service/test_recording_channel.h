// A receiver channel for the service's tests that finds a receiver under
// every title and keeps the texts it is sent, in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/receiver_channel.h"
#include "service/receiver_record.h"

namespace ostrel::testing {

class RecordingChannel final : public ReceiverChannel {
 public:
  std::vector<std::u16string> texts;

  ReceiverLookup Find(std::u16string_view) override {
    class Endpoint final : public ReceiverEndpoint {
     public:
      explicit Endpoint(std::vector<std::u16string>& texts) : texts_(texts) {}
      void Send(const ReceiverRecord& record) override {
        texts_.push_back(ParseReceiverRecord(record.data(), record.size())->text);
      }

     private:
      std::vector<std::u16string>& texts_;
    };
    return {std::make_unique<Endpoint>(texts), 0};
  }
};

}  // namespace ostrel::testing
