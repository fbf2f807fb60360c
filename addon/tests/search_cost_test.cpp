// What searches and walks cost on the platform: one round trip per element they visit, plus
// the reads their conditions make outside the batch, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/access.h"
#include "frame/search.h"
#include "meeting/common/meeting_walk.h"
#include "meeting_test_support.h"
#include "platform/simulated/control.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

using meeting_test::BatchReadsSwitch;
using meeting_test::OperationScope;

// The elements of a fixture's element tree, and those of them that are buttons.
struct Population {
  std::int64_t elements = 0;
  std::int64_t buttons = 0;
};
void countElements(const Json& element, Population& population) {
  ++population.elements;
  population.buttons += element.value("role", "") == "AXButton";
  for (const Json& child : element.value("children", Json::array()))
    countElements(child, population);
}

class SearchCost : public ::testing::Test {
 protected:
  void SetUp() override {
    meeting_test::loadMeetingFixture("in_meeting");
    std::ifstream file(TARNIX_ADDON_FIXTURES_DIR "/meeting/in_meeting.json");
    countElements(Json::parse(file)["applications"][0]["element"], client);
  }
  void TearDown() override { simulated::reset(); }
  Population client;
};

// What a condition or visitor read: every attribute of `attributes` but the children (which the
// search reads itself), and only of buttons "AXEnabled", which no batch holds.
struct Reader {
  std::span<const std::string_view> attributes;
  std::int64_t visited = 0;
  std::int64_t conditional = 0;

  void read(const AxElement& element) {
    ++visited;
    for (std::string_view attribute : attributes) {
      if (attribute == "AXChildren") continue;
      AxValue value;
      readAxAttribute(element, attribute, value);
    }
    if (copyStringAttribute(element, "AXRole") == "AXButton") {
      ++conditional;
      copyBooleanAttribute(element, "AXEnabled");
    }
  }
};

// Each entry point, run over the whole client (nothing matches): what it found, as text.
using SearchRun = std::function<std::string(const AxElement& root, Reader& reader)>;
const auto never = [](Reader& reader) {
  return [&reader](const AxElement& element) {
    reader.read(element);
    return false;
  };
};
std::string found(const AxElement& element) { return element ? "found" : "none"; }
std::string found(const UniqueElement& unique) {
  return std::to_string(unique.matches) + (unique.complete ? " complete" : " incomplete");
}

// The walk with the given batch list, its visitor descending everywhere.
SearchRun walkBatching(std::span<const std::string_view> batched) {
  return [batched](const AxElement& root, Reader& reader) {
    const auto visit = [&](const AxElement& element) {
      reader.read(element);
      return true;
    };
    return std::string(scanIdentityElements(root, visit, nullptr, 0, nullptr, batched)
                           ? "complete"
                           : "incomplete");
  };
}

std::int64_t count(const Json& counts, const char* call) {
  return counts.value(call, std::int64_t{0});
}

TEST_F(SearchCost, EachVisitedElementCostsOneRoundTripPlusWhatItsConditionReadsAlone) {
  struct Case {
    const char* name;
    std::span<const std::string_view> attributes;  // what the entry point batches
    SearchRun run;
  };
  const Case cases[] = {
      {"findFirstElement", kAxElementReadAttributes,
       [](const AxElement& root, Reader& reader) {
         return found(findFirstElement(root, never(reader)));
       }},
      {"findBrowserDialogElement", kAxElementReadAttributes,
       [](const AxElement& root, Reader& reader) {
         return found(findBrowserDialogElement(root, never(reader)));
       }},
      {"findUniqueElement", kAxElementReadAttributes,
       [](const AxElement& root, Reader& reader) {
         return found(findUniqueElement(root, never(reader)));
       }},
      {"findUniqueBrowserDialogElement", kAxElementReadAttributes,
       [](const AxElement& root, Reader& reader) {
         return found(findUniqueBrowserDialogElement(root, never(reader)));
       }},
      {"scanIdentityElements", kAxElementReadAttributes, walkBatching(kAxElementReadAttributes)},
      {"scanIdentityElements, role and identifier", kRoleAndIdentifierAttributes,
       walkBatching(kRoleAndIdentifierAttributes)},
      {"scanIdentityElements, role only", kRoleAttributes, walkBatching(kRoleAttributes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Way {
      std::string result;
      std::int64_t visited, conditional, roundTrips;
      Json counts;
    };
    const auto runOneWay = [&](bool batched) {
      BatchReadsSwitch reads(batched);
      OperationScope operation(5s);
      const AxElement root = meeting_test::element("meeting-app");
      simulated::clearRecords();
      Reader reader{c.attributes};
      const std::string result = c.run(root, reader);
      return Way{result, reader.visited, reader.conditional,
                 simulated::callSummary()["roundTrips"].get<std::int64_t>(),
                 simulated::callCounts()};
    };
    const Way batched = runOneWay(true);
    const Way single = runOneWay(false);
    // The whole client, its buttons among it.
    ASSERT_GE(client.buttons, 3);
    EXPECT_EQ(batched.visited, client.elements);
    EXPECT_EQ(batched.conditional, client.buttons);
    EXPECT_EQ(batched.result, single.result);
    EXPECT_EQ(batched.visited, single.visited);
    // One batch per visited element, answering everything the search and its condition read
    // of it but the conditional read, which costs its own round trip.
    EXPECT_EQ(count(batched.counts, "copyMultipleAttributeValues"), batched.visited)
        << batched.counts.dump();
    EXPECT_EQ(count(batched.counts, "copyAttributeValue"), batched.conditional)
        << batched.counts.dump();
    EXPECT_EQ(batched.roundTrips, batched.visited + batched.conditional);
    // One by one, every attribute of the list is a round trip of its own (children only where
    // the element has some to descend into).
    EXPECT_EQ(count(single.counts, "copyMultipleAttributeValues"), 0);
    EXPECT_GE(
        single.roundTrips,
        static_cast<std::int64_t>(c.attributes.size() - 1) * single.visited + single.conditional);
  }
}

}  // namespace
