import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../types";
import { settingsProblem } from "./settings";

describe("settings checks", () => {
  it.each([
    [{}, null],
    [{ max_order_usd: "abc" }, "Max order size must be a number of dollars (0 for no limit)."],
    [{ max_order_usd: -5 }, "Max order size must be a number of dollars (0 for no limit)."],
    [{ max_order_usd: NaN }, "Max order size must be a number of dollars (0 for no limit)."],
    [{ alerts_volume: 1.7 }, "Alert volume must be a number from 0 to 1."],
    [{ mobile_port: 70000 }, "Mobile port must be a whole number from 0 to 65535."],
  ])("%j", (change, problem) => expect(settingsProblem({ ...DEFAULT_SETTINGS, ...change })).toBe(problem));
});
