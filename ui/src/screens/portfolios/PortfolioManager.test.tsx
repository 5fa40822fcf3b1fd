import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../../test/fakeCrest";
import { forgetRunningSession, PortfolioManager } from "./PortfolioManager";
import { Sym } from "./shared";
import { managerColour, type AccountPlan, type RebalanceSession } from "./records";

const CORE = { id: "tpl_1", name: "Core", assets: [{ symbol: "BTC", target_weight: 60 }, { symbol: "ETH", target_weight: 40 }] };

const OKX_PLAN: AccountPlan = {
  platform: "okx",
  portfolio_value_usd: 10_000,
  rows: [
    { symbol: "BTC", target_weight: 60, current_weight: 50, current_usd: 5000, drift: -10 },
    { symbol: "ETH", target_weight: 40, current_weight: 40, current_usd: 4000, drift: 0 },
    { symbol: "DOGE", target_weight: 0, current_weight: 10, current_usd: 1000, drift: 10, unlisted: true },
  ],
  orders: [
    { action: "SELL", symbol: "DOGE", qty: 5000, notional_usd: 1000, price: 0.2, est_fee_usd: 1, drift_before: 10, drift_after: 0 },
    { action: "BUY", symbol: "BTC", qty: 0.01, notional_usd: 1000, price: 100000, est_fee_usd: 1, drift_before: -10, drift_after: 0 },
  ],
  skipped: [{ action: "BUY", symbol: "ETH", notional_usd: 4, reason: "below $10.00 min trade" }],
  has_unlisted: true,
  est_total_fees_usd: 2,
};
const FAILED_PLAN: AccountPlan = { platform: "kraken", portfolio_value_usd: 0, error: "Kraken: invalid key" };

function core(extra: Record<string, unknown> = {}, hold: string[] = []) {
  return new FakeCrest(
    {
      list_templates: [CORE],
      get_settings: { dry_run: true },
      compute_rebalance_plan: [OKX_PLAN, FAILED_PLAN],
      start_rebalance: "rb_1",
      get_rebalance_session: null,
      read_rebalance_log: "line one",
      save_template: null,
      delete_template: null,
      ...extra,
    },
    hold,
  );
}

function mount(fake: FakeCrest, onClose = () => {}) {
  window.__CREST__ = fake;
  return render(<PortfolioManager onClose={onClose} />);
}

const names = (fake: FakeCrest) => fake.calls.map((c) => c.command);

async function toPreview(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByTitle("Use this template"));
  await screen.findByText("Holds assets not in template — will be sold.");
  await user.click(screen.getByText("Rebalance selected →"));
}

async function toExecute(user: ReturnType<typeof userEvent.setup>) {
  await toPreview(user);
  await user.click(screen.getByRole("checkbox"));
  await user.click(screen.getByText("Confirm & simulate"));
}

afterEach(forgetRunningSession);

describe("templates", () => {
  it.each([
    ["60 + 40.05 saves", "40.05", `${(60 + 40.05).toFixed(1)}%`, true],
    ["60 + 39.8 is refused", "39.8", "99.8%", false],
  ])("%s", async (_n, eth, total, enabled) => {
    const user = userEvent.setup();
    mount(core());
    await user.click(await screen.findByTitle("Edit"));
    const weight = screen.getByLabelText("Weight 2");
    await user.clear(weight);
    await user.type(weight, eth);
    expect(screen.getByTestId("weight-total")).toHaveTextContent(total);
    expect(screen.getByText("Save template")).toHaveProperty("disabled", !enabled);
  });

  it("upper-cases symbols, drops blank rows, shows the core's refusal and duplicates with an empty id", async () => {
    const user = userEvent.setup();
    const fake = core({
      save_template: (a: Record<string, unknown>) => {
        const t = a.template as { assets: Array<{ target_weight: number }> };
        const sum = t.assets.reduce((s, x) => s + x.target_weight, 0);
        if (Math.abs(sum - 100) > 0.1) throw new Error(`Weights must equal 100%. Currently: ${sum.toFixed(1)}%`);
        return null;
      },
    });
    mount(fake);
    await user.click(await screen.findByTitle("Duplicate"));
    expect(screen.getByText("New template")).toBeInTheDocument();
    expect(screen.getByLabelText("Template name")).toHaveValue("Core (copy)");
    await user.clear(screen.getByLabelText("Weight 2"));
    await user.type(screen.getByLabelText("Weight 2"), "30");
    await user.click(screen.getByText("+ Add asset"));
    await user.type(screen.getByLabelText("Asset 3"), "eth");
    expect(screen.getByLabelText("Asset 3")).toHaveValue("ETH");
    await user.clear(screen.getByLabelText("Asset 3"));
    await user.type(screen.getByLabelText("Weight 3"), "10");
    await user.click(screen.getByText("Save template"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Weights must equal 100%. Currently: 90.0%");
    const sent = fake.calls.find((c) => c.command === "save_template")!.args.template as Record<string, unknown>;
    expect(sent).toMatchObject({ id: "", name: "Core (copy)", created_at: "", updated_at: "" });
    expect(sent.assets).toEqual([
      { symbol: "BTC", target_weight: 60, asset_type: "crypto" },
      { symbol: "ETH", target_weight: 30, asset_type: "crypto" },
    ]);
    expect(screen.getByText("New template")).toBeInTheDocument();
  });

  it("deletes without asking and reloads the list", async () => {
    const user = userEvent.setup();
    const fake = core();
    mount(fake);
    await user.click(await screen.findByTitle("Delete"));
    await waitFor(() => expect(names(fake).filter((n) => n === "list_templates")).toHaveLength(2));
    expect(fake.calls.find((c) => c.command === "delete_template")!.args).toEqual({ id: "tpl_1" });
  });
});

describe("plan review", () => {
  it("keeps an account with an error out of the selection and the preview", async () => {
    const user = userEvent.setup();
    mount(core());
    await user.click(await screen.findByTitle("Use this template"));
    await screen.findByText("Kraken: invalid key");
    expect(screen.getByLabelText("Include Kraken")).toBeDisabled();
    expect(screen.getByLabelText("Include Kraken")).not.toBeChecked();
    expect(screen.getByText("1/2")).toBeInTheDocument();
    expect(screen.getByText("2 orders · est. fee $2.00")).toBeInTheDocument();
    await user.click(screen.getByText("Rebalance selected →"));
    expect(screen.getByLabelText("Preview OKX")).toBeInTheDocument();
    expect(screen.queryByLabelText("Preview Kraken")).toBeNull();
    expect(screen.getByText(/Sells settle → \$1,000 freed — buys submit/)).toBeInTheDocument();
    expect(screen.getByText("Skipped BUY ETH ($4.00) — below $10.00 min trade")).toBeInTheDocument();
    expect(screen.getByText(/assets not in the template will be fully sold/)).toBeInTheDocument();
  });

  it("shows dry run as on while the settings are unread, and confirms only after the check box", async () => {
    const user = userEvent.setup();
    mount(core({}, ["get_settings"]));
    await toPreview(user);
    expect(screen.getByText(/DRY RUN is ON/)).toBeInTheDocument();
    const confirm = screen.getByText("Confirm & simulate");
    expect(confirm).toBeDisabled();
    await user.click(screen.getByRole("checkbox"));
    expect(confirm).toBeEnabled();
  });

  it("reads live trading from the settings", async () => {
    const user = userEvent.setup();
    mount(core({ get_settings: { dry_run: false } }));
    await toPreview(user);
    expect(screen.queryByText(/DRY RUN is ON/)).toBeNull();
    expect(screen.getByText("Confirm & execute")).toBeInTheDocument();
  });

  it("offers a fresh snapshot once the plan is over a minute old", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      const fake = core();
      mount(fake);
      await toPreview(user);
      await user.click(screen.getByRole("checkbox"));
      expect(screen.queryByText(/prices may have moved/)).toBeNull();
      act(() => vi.advanceTimersByTime(61_000));
      expect(screen.getByText("Snapshot 61s old — prices may have moved.")).toBeInTheDocument();
      await user.click(screen.getByText("Refresh snapshot"));
      await waitFor(() => expect(screen.queryByText(/prices may have moved/)).toBeNull());
      expect(fake.calls.filter((c) => c.command === "compute_rebalance_plan")).toHaveLength(2);
      expect(screen.getByRole("checkbox")).toBeChecked();
    } finally {
      vi.useRealTimers();
    }
  });

  it("says so when nothing needs trading", async () => {
    const user = userEvent.setup();
    mount(core({ compute_rebalance_plan: [{ ...OKX_PLAN, orders: [], has_unlisted: false }] }));
    await user.click(await screen.findByTitle("Use this template"));
    await user.click(await screen.findByText("Rebalance selected →"));
    expect(screen.getByText("Portfolio is within tolerance — no trades needed.")).toBeInTheDocument();
    expect(screen.queryByText(/Confirm &/)).toBeNull();
  });

  it("shows a failed plan's text and no accounts", async () => {
    const user = userEvent.setup();
    mount(core({ compute_rebalance_plan: () => { throw new Error("No eligible exchange accounts connected."); } }));
    await user.click(await screen.findByTitle("Use this template"));
    expect(await screen.findByRole("alert")).toHaveTextContent("No eligible exchange accounts connected.");
    expect(screen.getByText("No connected accounts could be snapshotted.")).toBeInTheDocument();
  });

  it("returns to Preview with the core's text when the start fails", async () => {
    const user = userEvent.setup();
    mount(core({ start_rebalance: () => { throw new Error("Nothing to rebalance."); } }));
    await toExecute(user);
    expect(await screen.findByRole("alert")).toHaveTextContent("Nothing to rebalance.");
    expect(screen.getByText("Confirm & simulate")).toBeInTheDocument();
  });
});

const order = (o: Record<string, unknown>) => ({ action: "SELL", symbol: "DOGE", ...o });

describe("execution", () => {
  it("sends the selected plans unchanged and follows the session's events", async () => {
    const user = userEvent.setup();
    const fake = core();
    mount(fake);
    await toExecute(user);
    await waitFor(() => expect(fake.listeners("rebalance-event")).toBe(1));
    expect(fake.calls.find((c) => c.command === "start_rebalance")!.args).toEqual({ templateId: "tpl_1", plans: [OKX_PLAN] });
    act(() => {
      fake.emit("rebalance-event", { session_id: "rb_other", kind: "order_update", platform: "okx", order: order({ status: "filled" }) });
      fake.emit("rebalance-event", { session_id: "rb_1", kind: "order_update", platform: "okx", order: order({ status: "submitted", error: "timeout" }) });
      fake.emit("rebalance-event", { session_id: "rb_1", kind: "order_update", platform: "okx", order: order({ symbol: "ADA", status: "filled" }) });
    });
    const log = screen.getByLabelText("Event log");
    expect(log.textContent).toBe("okx  SELL DOGE → submitted\nokx  SELL ADA → filled");
    const panel = screen.getByLabelText("Execute OKX");
    expect(within(panel).getByText("timeout")).toBeInTheDocument();
    expect(screen.getByText("0/2")).toBeInTheDocument();

    fake.answers.retry_rebalance_order = () => {
      throw new Error("Nothing left to fill on this order.");
    };
    await user.click(within(panel).getByText("as market"));
    expect(fake.calls.find((c) => c.command === "retry_rebalance_order")!.args).toEqual({
      sessionId: "rb_1",
      platform: "okx",
      symbol: "DOGE",
      action: "SELL",
      asMarket: true,
    });
    expect(await screen.findByRole("alert")).toHaveTextContent("Nothing left to fill on this order.");

    act(() => {
      for (let i = 0; i < 45; i++) fake.emit("rebalance-event", { session_id: "rb_1", kind: "account_update", platform: "okx", account_status: `s${i}` });
    });
    const lines = screen.getByLabelText("Event log").textContent!.split("\n");
    expect(lines).toHaveLength(40);
    expect(lines[39]).toBe("okx  account s44");

    await user.click(screen.getByText("Abort pending"));
    expect(fake.calls.find((c) => c.command === "abort_rebalance")!.args).toEqual({ sessionId: "rb_1" });
  });

  it("polls the session and moves to the report when it is no longer running", async () => {
    const user = userEvent.setup();
    const done: RebalanceSession = {
      id: "rb_1",
      status: "partial",
      dry_run: true,
      log_path: "/data/rebalance-rb_1.log",
      accounts: [
        {
          platform: "okx",
          portfolio_value_usd: 10000,
          status: "partial",
          retry_count: 1,
          total_fees_usd: 1.5,
          max_residual_drift: 2.5,
          initial_allocations: [{ symbol: "BTC", target_weight: 60, actual_weight: 50, residual_drift: 0 }],
          final_allocations: [
            { symbol: "BTC", target_weight: 60, actual_weight: 59.96, residual_drift: -0.04 },
            { symbol: "SOL", target_weight: 0, actual_weight: 0.04, residual_drift: 0.04 },
          ],
          orders: [
            { action: "SELL", symbol: "DOGE", status: "filled", qty_ordered: 5000, qty_filled: 5000, fill_price: 0.2, fee_usd: 1 },
            { action: "BUY", symbol: "BTC", status: "submitted", qty_ordered: 0.01, error: "not confirmed" },
          ],
        },
        { platform: "kraken", status: "complete", orders: [] },
      ],
    };
    const fake = core({ get_rebalance_session: done, export_rebalance_csv: "/home/u/Desktop/ZORVE-Rebalance-rb_1.csv" });
    mount(fake);
    await toExecute(user);
    expect(await screen.findByText("⚠ Rebalance Partial Complete", {}, { timeout: 3000 })).toBeInTheDocument();
    expect(screen.getByText("DRY RUN")).toBeInTheDocument();
    expect(screen.getByText("1 order still open / unconfirmed — manage or cancel in Reports → Open Orders.")).toBeInTheDocument();
    expect(screen.getByText("1 filled · 1 open · retries 1")).toBeInTheDocument();
    const after = screen.getAllByLabelText("After")[0];
    expect(within(after).queryByText("SOL")).toBeNull();
    expect(within(screen.getByLabelText("Report OKX")).getByText("+0.04%")).toBeInTheDocument();
    expect(screen.getByText("No orders generated.")).toBeInTheDocument();
    expect(await screen.findByText("line one")).toBeInTheDocument();
    await user.click(screen.getByText("Export CSV to Desktop"));
    expect(await screen.findByText("CSV saved: /home/u/Desktop/ZORVE-Rebalance-rb_1.csv")).toBeInTheDocument();
  });

  it("can be closed while running and shows the session again when reopened", async () => {
    const user = userEvent.setup();
    let closed = 0;
    const fake = core({ get_rebalance_session: { id: "rb_1", status: "running", accounts: [{ platform: "okx", status: "running", orders: [order({ status: "filled" })] }] } });
    const view = mount(fake, () => closed++);
    await toExecute(user);
    await user.click(screen.getByLabelText("Close"));
    expect(closed).toBe(1);
    view.unmount();
    mount(fake);
    expect(screen.getByText("Execute").closest("li")).toHaveAttribute("aria-current", "step");
    expect(await screen.findByText("1/1")).toBeInTheDocument();
  });
});

describe("asset dots", () => {
  it.each([
    ["BTC", " (scaled)"],
    ["ETH", " ⚠"],
    ["SOL", ""],
  ])("%s%s takes the colour of its bare symbol", (symbol, note) => {
    render(
      <>
        <Sym symbol={symbol} note={note} />
        <Sym symbol={symbol} />
      </>,
    );
    const [decorated, bare] = [...document.querySelectorAll(".pm-sym")] as HTMLElement[];
    expect(decorated.textContent).toBe(symbol + note);
    const dot = (el: HTMLElement) => (el.querySelector(".asset-dot") as HTMLElement).style.background;
    expect(dot(decorated)).toBe(dot(bare));
    expect(managerColour(symbol)).not.toBe(managerColour("NOT-A-LISTED-ASSET"));
  });
});
