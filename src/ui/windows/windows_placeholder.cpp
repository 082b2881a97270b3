// Placeholder until this layer has code of its own; replace freely.
namespace tess {}
