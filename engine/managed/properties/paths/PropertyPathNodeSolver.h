#pragma once
// The base of custom path steps: a node that owns a solver hands its step to the solver instead of
// following a property by id. Derived solvers (materials, visuals) implement SolveRequest.
//
// Request kind 0 comes from a path's expansion: the solver reads the context record's object and
// class, and appends the records it resolves to the resolution's working storage (owner, object,
// class, property record, index, parent, bound flag, and a bound accessor when the request is for
// the last node). Kind 1 is a direct request for one object and an extra word.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"

struct PropertyPathNode;
struct PathResolveRecord;
class PathResolveContext;

class PropertyPathNodeSolver : public Object {
  GLS_CLASS(PropertyPathNodeSolver)

  enum RequestKind : uint32_t { ExpandRequest = 0, ObjectRequest = 1 };

  struct SolveRequest {
    uint32_t kind = ExpandRequest;
    PathResolveRecord* context = nullptr;  // kind 0
    PathResolveContext* pool = nullptr;    // kind 0: where resolved records are appended
    uint8_t last = 0;                      // kind 0: 1 for the path's last node
    void* object = nullptr;                // kind 1
    uint32_t extra = 0;                    // kind 1
  };

  PropertyPathNodeSolver() = default;
  ~PropertyPathNodeSolver() override = default;
  PropertyPathNodeSolver(const PropertyPathNodeSolver&) = delete;
  PropertyPathNodeSolver& operator=(const PropertyPathNodeSolver&) = delete;

  bool SerializeProperties(BufferedReader& /*reader*/) override { return true; }
  // Records (this, target) and returns target: a derived class builds its copy first and passes
  // it here.
  Object* Clone(Object* target) const override;
  void Finalize() override {}

  // A kind-1 request for the object and the extra word.
  virtual bool Solve(void* object, uint32_t extra);
  virtual bool SolveRequest(SolveRequest& request) = 0;

  // The path's side: a kind-0 request for one working record.
  void ExpandNode(const PropertyPathNode& node, PathResolveRecord& record, PathResolveContext& context, bool last);
  // A copy through Clone (null when the class cannot copy itself).
  PropertyPathNodeSolver* CloneSolver() const;
  void FinalizeSolver() { Finalize(); }
};
