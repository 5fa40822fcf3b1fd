import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { FakeCrest } from "./test/fakeCrest";

const CORE_SETTINGS = {
  paused: false,
  dry_run: false,
  max_order_usd: 250,
  poll_ms: 30000,
  sfox_environment: "production",
  ai_provider: "openai",
  trusted_sources: [],
  exchanges_enabled: { kraken: false },
  alerts_popup: true,
  alerts_sound: true,
  alerts_volume: 0.5,
  mobile_enabled: false,
  mobile_port: 7422,
  cloud_server_url: "",
  onboarding_done: false,
};

function mount(fake: FakeCrest) {
  window.__CREST__ = fake;
  return render(<App />);
}

const toggle = () => screen.getByRole("button", { name: /Pause All|Resume All/ });

describe("shell", () => {
  it("keeps the pause toggle disabled and shows defaults until both first loads answer", async () => {
    const fake = new FakeCrest({ get_pause_state: false }, ["get_settings"]);
    mount(fake);
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(toggle()).toBeDisabled();
    expect(screen.getByText("Dry Run")).toBeInTheDocument();
    expect(screen.getByText("Staging")).toBeInTheDocument();

    await act(async () => fake.release("get_settings", CORE_SETTINGS));
    await waitFor(() => expect(toggle()).toBeEnabled());
    expect(screen.getByText("Live")).toBeInTheDocument();
    expect(screen.getByText("Production")).toBeInTheDocument();
    // Every key of the answer, in the core's order.
    const keys = screen.getAllByRole("term").map((t) => t.textContent);
    expect(keys).toEqual(Object.keys(CORE_SETTINGS));
    expect(screen.getByText('{"kraken":false}')).toBeInTheDocument();
  });

  it("asks for the opposite state and changes nothing until the core's event arrives", async () => {
    const fake = new FakeCrest({ get_pause_state: false, get_settings: CORE_SETTINGS, set_pause_state: null });
    mount(fake);
    await waitFor(() => expect(fake.listeners("pause-state-changed")).toBe(1));

    await userEvent.click(toggle());
    expect(fake.calls.at(-1)).toEqual({ command: "set_pause_state", args: { paused: true } });
    expect(toggle()).toHaveTextContent("Pause All");
    expect(screen.queryByText(/All Adapters Paused/)).not.toBeInTheDocument();

    act(() => fake.emit("pause-state-changed", true));
    expect(toggle()).toHaveTextContent("Resume All");
    expect(screen.getByText("paused").nextElementSibling).toHaveTextContent("true");
    expect(screen.getByText(/All Adapters Paused — No orders or AI calls will be made/)).toBeInTheDocument();

    await userEvent.click(toggle());
    expect(fake.calls.at(-1)).toEqual({ command: "set_pause_state", args: { paused: false } });
    act(() => fake.emit("pause-state-changed", false));
    expect(toggle()).toHaveTextContent("Pause All");
  });

  it("starts paused when the core is paused and shows a failing toggle's error text unchanged", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = new FakeCrest({
      get_pause_state: true,
      get_settings: { ...CORE_SETTINGS, paused: true },
      set_pause_state: () => {
        throw new Error("settings.json: Permission denied");
      },
    });
    mount(fake);
    await waitFor(() => expect(toggle()).toBeEnabled());
    expect(toggle()).toHaveTextContent("Resume All");

    await userEvent.click(toggle());
    expect(await screen.findByRole("alert")).toHaveTextContent("settings.json: Permission denied");
    expect(toggle()).toHaveTextContent("Resume All");
    expect(spy).toHaveBeenCalledWith("set_pause_state failed:", "settings.json: Permission denied");
    spy.mockRestore();
  });

  it("lists notifications newest first with their highlights, at most 250", async () => {
    const fake = new FakeCrest({ get_pause_state: false, get_settings: CORE_SETTINGS });
    mount(fake);
    await waitFor(() => expect(fake.listeners("watcher-notification")).toBe(1));

    act(() => {
      fake.emit("watcher-notification", { title: "Order placed", body: "BTC-USD buy 0.01", type: "order", ts: 1 });
      fake.emit("watcher-notification", {
        title: "Alert: spread",
        body: "",
        type: "alert",
        ts: 2,
        highlights: [{ platform: "kraken", side: "bid", price: 64000.5, is_perp: true }],
      });
      fake.emit("watcher-notification", null);
    });
    const list = screen.getByRole("list", { name: "Notifications" });
    const top = Array.from(list.querySelectorAll<HTMLElement>(":scope > li"));
    expect(top.map((li) => li.querySelector("strong")?.textContent)).toEqual([
      "Notification",
      "Alert: spread",
      "Order placed",
    ]);
    expect(top[1]).toHaveTextContent("kraken bid 64000.5 perp");

    act(() => {
      for (let i = 0; i < 260; i++) fake.emit("watcher-notification", { title: `n${i}`, type: "info", ts: i });
    });
    const all = document.querySelectorAll("li.notification");
    expect(all).toHaveLength(250);
    expect(all[0]).toHaveTextContent("n259");
  });

  it("removes its listeners when it goes away", async () => {
    const fake = new FakeCrest({ get_pause_state: false, get_settings: CORE_SETTINGS });
    const view = mount(fake);
    await waitFor(() => expect(fake.listeners("watcher-notification")).toBe(1));
    view.unmount();
    expect(fake.listeners("pause-state-changed")).toBe(0);
    expect(fake.listeners("watcher-notification")).toBe(0);
  });

  it("shows why it cannot start outside the window", async () => {
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent("The page API is missing");
    expect(toggle()).toBeDisabled();
  });
});
