/*
 * Adds up the text that a document's entity references would expand to, walking the tree with a
 * stack of its own instead of recursion, and stops once the sum passes the limit.
 */
#include "EntityLimit.h"

#include <libxml/entities.h>

#include <cstddef>
#include <vector>

namespace {

constexpr size_t kMaxExpandedBytes = 256 * 1024;
// References to empty entities take time too.
constexpr size_t kBytesPerReference = 16;

}  // namespace

bool EntitiesStayWithinLimit(const xmlDoc& document) {
  if (document.intSubset == nullptr) return true;
  size_t expanded = 0;
  std::vector<const xmlNode*> pending = {document.children};
  while (!pending.empty()) {
    const xmlNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    pending.push_back(node->next);
    if (node->type == XML_ELEMENT_NODE) {
      pending.push_back(node->children);
      for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        pending.push_back(attribute->children);
      }
    } else if (node->type == XML_ENTITY_REF_NODE) {
      const xmlEntity* entity = xmlGetDocEntity(&document, node->name);
      if (entity == nullptr) continue;
      expanded += kBytesPerReference + static_cast<size_t>(entity->length);
      if (expanded > kMaxExpandedBytes) return false;
      // The entity's content is walked again for each reference, so nested expansion multiplies as
      // it would in the text: ten references to a 1000-byte entity add 10160. Since each reference
      // adds at least 16, entities that refer to each other also end at the limit.
      pending.push_back(entity->children);
    }
  }
  return true;
}
