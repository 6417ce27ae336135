#pragma once
// The options the engine's save and load entry points attach to their serializer. The serializer
// asks them three questions, in this order: may a reference it reads be queued as a link request
// (otherwise the field is left as it is), may an owned reference it reads be queued for loading,
// and is a property to be skipped. Counted like every serializer request: the serializer holds
// one count and the last release frees the options.
#include "engine/serialization/Serializer.h"

class SerializeOptions : public SerializerRequest {
 public:
  explicit SerializeOptions(bool followReferences, bool loadOwnedReferences = true, bool skipProperties = false)
      : m_followReferences(followReferences),
        m_loadOwnedReferences(loadOwnedReferences),
        m_skipProperties(skipProperties) {}

  // From the general heap; null without memory.
  static SerializeOptions* Create(bool followReferences, bool loadOwnedReferences = true,
                                  bool skipProperties = false);
  // What Engine::Loading::LoadObject reads with: every reference followed, every owned reference
  // loaded, no property skipped.
  static SerializeOptions* CreateLoadOptions() { return Create(true, true, false); }

  bool FollowsReferences() const { return m_followReferences; }
  bool LoadsOwnedReferences() const { return m_loadOwnedReferences; }
  bool SkipsProperties() const { return m_skipProperties; }

  // In the serializer's terms a request that accepts a reference takes it over, so nothing is
  // queued for it: the answers are the negations of the first two options.
  bool AcceptReference(const void* /*state*/, uint32_t /*objectId*/) override { return !m_followReferences; }
  bool AcceptOwnedReference(const void* /*state*/, uint32_t /*objectId*/) override {
    return !m_loadOwnedReferences;
  }
  bool SkipProperty(const void* /*state*/) override { return m_skipProperties; }

 private:
  bool m_followReferences;
  bool m_loadOwnedReferences;
  bool m_skipProperties;
};
