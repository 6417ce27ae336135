#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(PropertyPathNodeSolver, Object, .flags = ClassFlag::Abstract)

static_assert(PropertyPathNodeSolver::kClassId == 0x45CABF31u);

Object* PropertyPathNodeSolver::Clone(Object* target) const {
  CloneContext::RecordClone(this, target);
  return target;
}

bool PropertyPathNodeSolver::Solve(void* object, uint32_t extra) {
  struct SolveRequest request;
  request.kind = ObjectRequest;
  request.object = object;
  request.extra = extra;
  return SolveRequest(request);
}

void PropertyPathNodeSolver::ExpandNode(const PropertyPathNode& /*node*/, PathResolveRecord& record,
                                        PathResolveContext& context, bool last) {
  struct SolveRequest request;
  request.kind = ExpandRequest;
  request.context = &record;
  request.pool = &context;
  request.last = last ? 1 : 0;
  SolveRequest(request);
}

PropertyPathNodeSolver* PropertyPathNodeSolver::CloneSolver() const {
  Object* copy = Clone(nullptr);
  auto* solver = dynamic_cast<PropertyPathNodeSolver*>(copy);
  if (!solver && copy) Tolm::Delete(copy);
  return solver;
}
