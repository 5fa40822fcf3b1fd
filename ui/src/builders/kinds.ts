import type { ComponentType } from "react";
import { ArbBuilder } from "./ArbBuilder";
import { NewsBuilder } from "./NewsBuilder";
import { RebalanceBuilder } from "./RebalanceBuilder";
import { StealthBuilder } from "./StealthBuilder";
import type { BuilderProps } from "./frame";

// The builder of each builder kind that the chat thread can open.
export const BUILDERS: Record<string, ComponentType<BuilderProps>> = {
  arb: ArbBuilder,
  news: NewsBuilder,
  rebalance: RebalanceBuilder,
  stealth: StealthBuilder,
};
