import "@testing-library/jest-dom/vitest";
import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { resetMarketStore } from "../bridge";
import { charts, lightweightChartsFake } from "./fakeCharts";

vi.mock("lightweight-charts", () => lightweightChartsFake);

// The window's default size (jsdom's own 1024 is the smallest, where the chat starts folded).
Object.defineProperty(window, "innerWidth", { value: 1280, writable: true, configurable: true });

afterEach(() => {
  cleanup();
  delete window.__CREST__;
  delete window.__zorveLastFlash;
  delete window.__zorveAlertConfig;
  resetMarketStore();
  charts.length = 0;
  localStorage.clear();
});
