#pragma once
#include "json/codec.h"
#include "portfolio/templates.h"

namespace crest::json {

template <>
struct Record<portfolio::TemplateAsset> {
  using T = portfolio::TemplateAsset;
  static constexpr std::string_view name = "TemplateAsset";
  static inline const auto fields = std::tuple{
      required("symbol", &T::symbol),
      required("target_weight", &T::target_weight),
      defaulted("asset_type", &T::asset_type),
  };
};

template <>
struct Record<portfolio::AllocationTemplate> {
  using T = portfolio::AllocationTemplate;
  static constexpr std::string_view name = "AllocationTemplate";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("assets", &T::assets),
      defaulted("created_at", &T::created_at),
      defaulted("updated_at", &T::updated_at),
  };
};

}  // namespace crest::json
