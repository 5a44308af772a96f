/*
 * Tests the four container types through one handle interface, first all together against a vector
 * model and then each one's peculiarities. Containers hold pointers to the tests' own integers,
 * and comparisons are made on those pointers, so it shows which of several equal elements sits
 * where. Make creates a container and hands it to an owner, and Elements reads it back by index.
 * The last tests cover the wait for a container's mutex on a simulated clock and the release of
 * trees that are far out of balance.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <future>
#include <random>

#include "Container.h"
#include "ContainerTypes.h"
#include "Latch.h"
#include "Simulator.h"

namespace {

using testing::ElementsAre;

OwnedContainer Make(ContainerParams_t params) {
  ContainerHandle_t* handle = nullptr;
  EXPECT_EQ(InitContainer(&params, &handle), STATUS_SUCCESS);
  return OwnedContainer(handle);
}

// The next index is the number of elements collected so far, and the first status other than
// success ends the reading. An empty container therefore gives an empty vector.
template <class T = int32_t>
std::vector<T*> Elements(ContainerHandle_t* handle) {
  std::vector<T*> elements;
  void* element = nullptr;
  while (RetrieveFromIndex(handle, &element, static_cast<int32_t>(elements.size())) == STATUS_SUCCESS) {
    elements.push_back(static_cast<T*>(element));
  }
  return elements;
}

// Applies each operation to a container and to a vector that holds what the container should.
class AnyContainer : public testing::TestWithParam<uint32_t> {
 protected:
  // Rests on the numbering of the types, in which both lists come before both trees.
  [[nodiscard]] static bool IsList() { return GetParam() <= CONTAINER_SORTED_LIST; }

  void Add(int32_t* element) {
    const auto less = [](const int32_t* left, const int32_t* right) { return *left < *right; };
    // A linked list appends, a sorted list puts a new element before its equals and a tree puts it
    // after them. With 1, 3a, 5 held, adding 3b gives 1, 3a, 5, 3b or 1, 3b, 3a, 5 or 1, 3a, 3b,
    // 5. The linked list is not in order, so no binary search may touch its model.
    auto place = m_Model.end();
    if (GetParam() == CONTAINER_SORTED_LIST) place = std::ranges::lower_bound(m_Model, element, less);
    if (!IsList()) place = std::ranges::upper_bound(m_Model, element, less);
    m_Model.insert(place, element);
    ASSERT_EQ(Insert(m_Container.get(), element), STATUS_SUCCESS);
  }

  void Delete(int32_t key) {
    auto found = std::ranges::find_if(m_Model, [key](const int32_t* held) { return *held == key; });
    // Deleting must succeed exactly when the model holds the key.
    ASSERT_EQ(DeleteByData(m_Container.get(), &key) == STATUS_SUCCESS, found != m_Model.end());
    if (found == m_Model.end()) return;
    // A tree may give up any one of several equal elements, but no other.
    if (!IsList()) found = std::ranges::mismatch(m_Model, Elements(m_Container.get())).in1;
    // For a tree, the first place where the model and the container differ is the element it gave
    // up: a, b, c against a, c stops at b. That element must have the key asked for.
    ASSERT_EQ(**found, key);
    m_Model.erase(found);
  }

  void Update(int32_t* element) {
    if (m_Model.empty() || GetParam() == CONTAINER_LINKED_LIST) return;
    // Of an element without equals, so that it is plain which one goes.
    int32_t* old = m_Model.back();
    if (m_Model.size() > 1 && **(m_Model.end() - 2) == *old) return;
    ASSERT_EQ(m_Container->operations.UpdateNode(m_Container.get(), old, element), STATUS_SUCCESS);
    m_Model.pop_back();
    // Finds the same places as Add does: before the first equal in a sorted list, after the last
    // equal in a tree.
    const auto place = std::ranges::find_if(
        m_Model, [&](const int32_t* held) { return IsList() ? *held >= *element : *held > *element; });
    m_Model.insert(place, element);
  }

  OwnedContainer m_Container = Make({.type = GetParam()});
  // Holds addresses and not values, so swapping two equal elements counts as a difference.
  std::vector<int32_t*> m_Model;
};

TEST_P(AnyContainer, AgreesWithAVectorOverRandomOperations) {
  // The seed is the type's number, so every run repeats the same operations and a reported step
  // can be reproduced.
  std::mt19937 random(GetParam());
  // Growing a deque at its end leaves its elements where they are. A vector would move them, and
  // the container's pointers would dangle.
  std::deque<int32_t> keys;
  // An ASSERT in Add, Delete or Update leaves only that helper, so the loop itself has to look for
  // the failure.
  for (int step = 0; step < 6000 && !HasFailure(); ++step) {
    // Keys run from -24 to 23, few enough that equal elements are frequent. The subtraction wraps
    // in unsigned arithmetic, and the cast makes it negative again.
    int32_t* key = &keys.emplace_back(static_cast<int32_t>(random() % 48) - 24);
    // Growing and shrinking by turns takes the container through empty and through a few dozen elements.
    const uint32_t addPercent = step / 200 % 3 == 0 ? 55 : 10;
    // In steps 0 to 199 a choice adds in 55 of 100 cases, deletes in 35 and updates in 10. In
    // steps 200 to 599 it adds in 10 and deletes in 80, and step 600 starts over.
    const auto choice = random() % 100;
    if (choice < addPercent) {
      Add(key);
    } else if (choice < 90) {
      // Mostly asks for a key that is held, but also for a random one that may be missing. The
      // test for an empty model comes first because it prevents a remainder by zero.
      Delete(m_Model.empty() || choice % 4 == 0 ? *key : *m_Model[random() % m_Model.size()]);
    } else {
      Update(key);
    }
    ASSERT_EQ(Elements(m_Container.get()), m_Model) << "step " << step;
    void* last = nullptr;
    EXPECT_EQ(m_Container->operations.RetrieveFromEnd(m_Container.get(), &last),
              m_Model.empty() ? STATUS_FAILURE : STATUS_SUCCESS);
    EXPECT_EQ(last, m_Model.empty() ? nullptr : m_Model.back());
  }
}

TEST_P(AnyContainer, ReportsMissesWithItsOwnStatus) {
  struct Expected {
    Status_t retrieveEmpty, deleteEmpty, retrievePastEnd, deleteMissing;
  };
  // The row is the type's number and the columns follow the members of Expected. The row 2, a
  // tree, answers 2 to a retrieval and 5 to a deletion while empty.
  constexpr Expected kByType[] = {{4, 4, 5, 2}, {4, 4, 5, 2}, {2, 5, 2, 5}, {4, 4, 2, 2}};
  const Expected& expected = kByType[GetParam()];
  int32_t held = 1;
  int32_t other = 2;
  void* element = nullptr;
  EXPECT_EQ(RetrieveFromIndex(m_Container.get(), &element, 0), expected.retrieveEmpty);
  EXPECT_EQ(DeleteByData(m_Container.get(), &held), expected.deleteEmpty);
  EXPECT_EQ(Insert(m_Container.get(), nullptr), STATUS_NULL_POINTER);
  Add(&held);
  EXPECT_EQ(RetrieveFromIndex(m_Container.get(), &element, 1), expected.retrievePastEnd);
  EXPECT_EQ(RetrieveFromIndex(m_Container.get(), &element, -1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DeleteByData(m_Container.get(), &other), expected.deleteMissing);
  // Updating a missing element must not insert the new one; the last expectation confirms that
  // only the held element is there.
  EXPECT_EQ(m_Container->operations.UpdateNode(m_Container.get(), &other, &other), expected.deleteMissing);
  EXPECT_THAT(Elements(m_Container.get()), ElementsAre(&held));
}

// The upper bound is exclusive, so the types 0 to 3 are run.
INSTANTIATE_TEST_SUITE_P(Types, AnyContainer, testing::Range(0U, 4U));

TEST(Container, TreesStayBalancedWithEqualElements) {
  // With all keys equal, a tree that did not balance would become a chain of 10,000 nodes.
  std::vector<int32_t> keys(10'000, 7);
  for (const uint32_t type : {CONTAINER_RED_BLACK_TREE, CONTAINER_AVL_TREE}) {
    const OwnedContainer tree = Make({.type = type});
    for (int32_t& key : keys) ASSERT_EQ(Insert(tree.get(), &key), STATUS_SUCCESS);
    // Steps of 101 probe a hundred positions and end exactly on the last, 99 * 101 = 9999.
    for (int32_t index = 0; index < std::ssize(keys); index += 101) {
      void* element = nullptr;
      ASSERT_EQ(RetrieveFromIndex(tree.get(), &element, index), STATUS_SUCCESS);
      // Equal elements must stay in the order of their insertion, through all the rotations.
      ASSERT_EQ(element, &keys[index]);
    }
  }
}

TEST(Container, ListOperationsByPosition) {
  int32_t keys[] = {0, 1, 2, 3};
  const OwnedContainer owner = Make({});
  ContainerHandle_t* list = owner.get();
  const ContainerOperations& operations = list->operations;
  void* popped = nullptr;
  EXPECT_EQ(operations.Pop(list, &popped), STATUS_FAILURE);
  // An index may be at most the number of elements held: 1 is refused while the list is empty, and
  // 3 while it holds two.
  EXPECT_EQ(operations.InsertAtIndex(list, &keys[0], 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(operations.InsertAtIndex(list, &keys[0], 0), STATUS_SUCCESS);
  EXPECT_EQ(operations.InsertAtIndex(list, &keys[1], 1), STATUS_SUCCESS);
  EXPECT_EQ(operations.InsertAtIndex(list, &keys[2], 3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(operations.InsertAtIndex(list, &keys[2], 1), STATUS_SUCCESS);
  // An update of a linked list replaces the element in its place, so 0, 2, 1 becomes 3, 2, 1.
  EXPECT_EQ(operations.UpdateNode(list, &keys[0], &keys[3]), STATUS_SUCCESS);
  EXPECT_THAT(Elements(list), ElementsAre(&keys[3], &keys[2], &keys[1]));
  EXPECT_EQ(operations.DeleteAtIndex(list, 3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(operations.DeleteAtIndex(list, 1), STATUS_SUCCESS);
  EXPECT_EQ(operations.Pop(list, &popped), STATUS_SUCCESS);
  EXPECT_EQ(popped, &keys[1]);
  EXPECT_THAT(Elements(list), ElementsAre(&keys[3]));

  const OwnedContainer sorted = Make({.type = CONTAINER_SORTED_LIST});
  // A sorted list offers no insertion by index; the entry is null, so a caller must test it before
  // calling.
  EXPECT_EQ(sorted->operations.InsertAtIndex, nullptr);
  EXPECT_EQ(sorted->operations.Push(sorted.get(), &keys[2]), STATUS_SUCCESS);
  // Push only appends, so a sorted list refuses 1 after 2, which would break the order, but takes
  // a second 2.
  EXPECT_EQ(sorted->operations.Push(sorted.get(), &keys[1]), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(sorted->operations.Push(sorted.get(), &keys[2]), STATUS_SUCCESS);
}

TEST(Container, ParametersChooseTheComparison) {
  // Makes a container only to borrow the comparison that its key type selects. The custom function
  // is always supplied, so a 99 from any other key type would show that it was used wrongly.
  const auto sign = [](uint32_t keyType, const void* sought, const void* held) {
    return Make({.keyType = keyType, .compare = [](const void*, const void*) { return 99; }})->compare(sought, held);
  };
  const float floats[] = {0.5F, 0.25F, std::numeric_limits<float>::quiet_NaN()};
  // Characters compare as signed: 0xFF is -1 and so lies below 'a', which is 97.
  EXPECT_EQ(sign(CONTAINER_KEY_CHAR, "\xFF", "a"), -1);
  EXPECT_EQ(sign(CONTAINER_KEY_FLOAT, &floats[0], &floats[1]), 1);
  // A NaN is neither less nor greater, which counts as equal.
  EXPECT_EQ(sign(CONTAINER_KEY_FLOAT, &floats[0], &floats[2]), 0);
  EXPECT_EQ(sign(CONTAINER_KEY_STRING, "az", "aa"), 1);
  EXPECT_EQ(sign(CONTAINER_KEY_CUSTOM, "", ""), 99);

  // An unknown type, a custom position without its function, and custom keys without a comparison
  // for each type that keeps an order.
  for (ContainerParams_t refused : {ContainerParams_t{.type = 4},
                                    {.type = CONTAINER_SORTED_LIST, .customPosition = 1},
                                    {.type = CONTAINER_SORTED_LIST, .keyType = CONTAINER_KEY_CUSTOM},
                                    {.type = CONTAINER_RED_BLACK_TREE, .keyType = CONTAINER_KEY_CUSTOM},
                                    {.type = CONTAINER_AVL_TREE, .keyType = CONTAINER_KEY_CUSTOM}}) {
    ContainerHandle_t* handle = nullptr;
    EXPECT_EQ(InitContainer(&refused, &handle), STATUS_FAILURE);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Container, APositionFunctionMayLookIntoItsOwnList) {
  const auto middle = [](ContainerHandle_t* list, const void*) {
    return static_cast<int32_t>(Elements(list).size() / 2);
  };
  const OwnedContainer list = Make({.type = CONTAINER_SORTED_LIST, .customPosition = 1, .position = middle});
  int32_t keys[] = {0, 1, 2};
  for (int32_t& key : keys) EXPECT_EQ(Insert(list.get(), &key), STATUS_SUCCESS);
  // The sizes before each insertion are 0, 1 and 2, so the positions are 0, 0 and 1: first 0, then
  // 1, 0, then 1, 2, 0.
  EXPECT_THAT(Elements(list.get()), ElementsAre(&keys[1], &keys[2], &keys[0]));
}

TEST(Container, GivesUpOnItsMutexAfterThirtySeconds) {
  sim::Boot({});
  // Each wait for the other thread moves the simulated clock by a second, so thirty waits make up
  // the limit and the test takes no such time.
  sim::OnCall(sim::Call::WaitForOtherThread, [] { sim::AdvanceClock(1000); });
  const OwnedContainer list = Make({});
  int32_t keys[] = {1, 2};
  ASSERT_EQ(Insert(list.get(), &keys[0]), STATUS_SUCCESS);

  // Another thread holds the mutex until the refused insertion is over.
  Latch held(1);
  Latch refused(1);
  std::thread holder([&] {
    const std::lock_guard lock(list->mutex);
    held.CountDown();
    refused.Wait();
  });
  held.Wait();
  // Not an ASSERT: returning here would leave the holder waiting and destroy a thread that was not
  // joined.
  EXPECT_EQ(Insert(list.get(), &keys[1]), STATUS_FAILURE);
  EXPECT_EQ(sim::ElapsedMilliseconds(), 30'000U);
  refused.CountDown();
  holder.join();
  EXPECT_THAT(Elements(list.get()), ElementsAre(&keys[0]));
}

// A broken tree may be deeper than the release stack. All of it is freed, and nothing is written past the stack.
TEST(Container, ReleasesATreeDeeperThanItsStack) {
  // Counts the nodes that exist, so a node that is never freed shows in the total. Copies are
  // forbidden because they would upset the count.
  struct Node {
    explicit Node(size_t& count) : live(count) { ++live; }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() { --live; }
    size_t& live;
    Node* left = nullptr;
    Node* right = nullptr;
  };
  enum class Shape { Left, Right, ZigZag, Bushy };
  for (const Shape shape : {Shape::Left, Shape::Right, Shape::ZigZag, Shape::Bushy}) {
    for (const bool sentinel : {false, true}) {
      size_t live = 0;
      // Lives on the stack and is counted in every case, used as the sentinel or not. FreeTree
      // must never delete it, so one live node remains at the end.
      Node none(live);
      Node* const empty = sentinel ? &none : nullptr;
      // A chain of 1000 below the root; in the bushy shape every node of the chain has a leaf on its other side.
      Node* root = new Node(live);
      root->left = root->right = empty;
      Node* bottom = root;
      for (int i = 0; i < 1000; ++i) {
        auto* node = new Node(live);
        node->left = node->right = empty;
        // The zigzag goes left at even steps and right at odd ones.
        const bool left = shape == Shape::Left || shape == Shape::Bushy || (shape == Shape::ZigZag && i % 2 == 0);
        (left ? bottom->left : bottom->right) = node;
        if (shape == Shape::Bushy) {
          bottom->right = new Node(live);
          bottom->right->left = bottom->right->right = empty;
        }
        bottom = node;
      }
      // The sentinel, the root and 1000 chain nodes make 1002; the bushy shape adds 1000 leaves.
      ASSERT_EQ(live, shape == Shape::Bushy ? 2002U : 1002U);
      FreeTree<Node>(root, empty);
      EXPECT_EQ(live, 1U) << static_cast<int>(shape) << sentinel;
    }
  }
}

}  // namespace
