import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../../test/fakeCrest";
import { DEFAULT_SETTINGS, type Settings } from "../../types";
import { SettingsScreen } from "./SettingsScreen";
import { addCustom, cleanDomain, statusLine } from "./sources";

vi.mock("qrcode", () => ({ default: { toCanvas: vi.fn(() => Promise.resolve()) } }));

const ALL_KEYS = {
  sfox_staging: true, sfox_prod: true, coinbase_api_key: true, coinbase_private_key: true, kraken_api_key: true, kraken_private_key: true,
  cryptocom_api_key: true, cryptocom_secret_key: true, okx_api_key: true, okx_secret_key: true, okx_passphrase: true,
  binance_api_key: true, binance_secret_key: true, bitget_api_key: true, bitget_secret_key: true, bitget_passphrase: true,
  bitfinex_api_key: true, bitfinex_secret_key: true, bitstamp_api_key: true, bitstamp_secret_key: true, kalshi_api_key_id: true,
  kalshi_private_key_pem: true,
};

function mount(answers: Record<string, unknown> = {}, initial: Settings = {}, hold: string[] = []) {
  const fake = new FakeCrest(
    { key_status: {}, oauth_status: false, "app:version": "0.1.0", save_keys: null, clear_key: null, ...answers },
    hold,
  );
  window.__CREST__ = fake;
  const stored: Settings[] = [];
  const credentials = vi.fn();
  function Host() {
    const [settings, setSettings] = useState<Settings>({ ...DEFAULT_SETTINGS, ...initial });
    return (
      <SettingsScreen
        settings={settings}
        onChange={(next) => {
          stored.push(next);
          setSettings(next);
          return null;
        }}
        onCredentialsChanged={credentials}
      />
    );
  }
  render(<Host />);
  return { fake, stored, credentials, last: () => stored.at(-1) ?? {} };
}

describe("settings: safety, alerts and the version", () => {
  it("shows the host's version and stores the typed limits as numbers", async () => {
    const { last } = mount();
    expect(await screen.findByText("v0.1.0")).toBeInTheDocument();
    const max = screen.getByLabelText("Max order size (USD)");
    await userEvent.clear(max);
    await userEvent.type(max, "250.5{Enter}");
    expect(last().max_order_usd).toBe(250.5);
    await userEvent.clear(max);
    await userEvent.type(max, "abc");
    fireEvent.blur(max);
    expect(last().max_order_usd).toBe(0);
    expect(max).toHaveValue(0);

    expect(screen.getByLabelText("Price poll interval")).toHaveDisplayValue("30 seconds");
    await userEvent.selectOptions(screen.getByLabelText("Price poll interval"), "5 minutes");
    expect(last().poll_ms).toBe(300000);

    fireEvent.change(screen.getByLabelText("Volume"), { target: { value: "0.35" } });
    expect(last().alerts_volume).toBe(0.35);
    expect(screen.getByText("35%")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("switch", { name: "Dry-run mode" }));
    expect(last().dry_run).toBe(false);
    expect(screen.getByText("LIVE TRADING ENABLED")).toBeInTheDocument();
  });

  it("previews an alert on the window without asking the core", async () => {
    const { fake } = mount();
    await waitFor(() => expect(fake.calls.some((c) => c.command === "oauth_status")).toBe(true));
    const seen = vi.fn();
    const onAlert = (e: Event) => seen((e as CustomEvent).detail);
    window.addEventListener("__zorve_test_alert", onAlert);
    const before = fake.calls.length;
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(seen).toHaveBeenCalledWith(expect.objectContaining({ title: "Alert: Test", body: "This is what an alert popup looks like.", type: "alert" }));
    expect(fake.calls.length).toBe(before);
    window.removeEventListener("__zorve_test_alert", onAlert);
  });
});

describe("settings: mobile pairing", () => {
  it("says why the phone cannot reach a bridge that is not listening", async () => {
    const { fake } = mount({}, { mobile_enabled: true }, ["mobile_pairing_info"]);
    await userEvent.click(screen.getByRole("button", { name: "Show pairing code" }));
    const why = "failed to bind 0.0.0.0:7422: Address already in use";
    await act(async () =>
      fake.release("mobile_pairing_info", { ip: "192.168.1.5", port: 7422, token: "t", enabled: true, listening: false, bridge_error: why }),
    );
    expect(await screen.findByText(/The phone cannot reach this computer: failed to bind 0\.0\.0\.0:7422: Address already in use/)).toBeInTheDocument();
  });

  it("shows the pairing code only when asked, encodes the token, and hides it on revoke", async () => {
    const { fake, last } = mount({ mobile_revoke_token: "new" }, { mobile_enabled: true }, ["mobile_pairing_info"]);
    expect(screen.queryByLabelText("Pairing QR code")).toBeNull();
    expect(fake.calls.some((c) => c.command === "mobile_pairing_info")).toBe(false);

    await userEvent.click(screen.getByRole("button", { name: "Show pairing code" }));
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await act(async () => fake.release("mobile_pairing_info", { ip: "192.168.1.5", port: 7422, token: "a+b/c=", enabled: true }));
    const qr = await screen.findByLabelText("Pairing QR code");
    expect(qr).toHaveAttribute("data-link", "zorve-crest://pair?ip=192.168.1.5&port=7422&token=a%2Bb%2Fc%3D");
    expect(screen.getByText(/Address: 192\.168\.1\.5:7422/)).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Revoke" }));
    await waitFor(() => expect(screen.queryByLabelText("Pairing QR code")).toBeNull());
    expect(screen.getByRole("button", { name: "Show pairing code" })).toBeInTheDocument();
    expect(screen.queryByText(/Address:/)).toBeNull();

    const port = screen.getByLabelText("Port");
    await userEvent.clear(port);
    await userEvent.type(port, "80");
    expect(last().mobile_port ?? 7422).toBe(7422);
    await userEvent.clear(port);
    await userEvent.type(port, "8422");
    expect(last().mobile_port).toBe(8422);
  });

  it("shows a failed revoke in the error box", async () => {
    mount({ mobile_revoke_token: () => { throw "keychain write failed for mobile_bridge_token: locked"; } }, { mobile_enabled: true });
    await userEvent.click(screen.getByRole("button", { name: "Revoke" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("keychain write failed for mobile_bridge_token: locked");
  });
});

describe("settings: AI providers", () => {
  it("saves a trimmed key without echoing it back and keeps the switch off until a key exists", async () => {
    let status: Record<string, boolean> = {};
    const { fake, credentials } = mount({ key_status: () => status, save_keys: () => { status = { openai: true }; return null; } });
    const row = await screen.findByRole("generic", { name: "OpenAI" });
    expect(within(row).getByRole("switch")).toBeDisabled();
    expect(within(row).getByRole("switch")).toHaveAttribute("title", "Connect to enable");
    await userEvent.click(within(row).getByRole("button", { name: "Add" }));
    await userEvent.type(screen.getByLabelText("OpenAI API key"), "  sk-proj-secret  {Enter}");
    await waitFor(() => expect(fake.calls.find((c) => c.command === "save_keys")?.args).toEqual({ keys: { openai: "sk-proj-secret" } }));
    const saved = await screen.findByRole("generic", { name: "OpenAI" });
    await waitFor(() => expect(within(saved).getByText("Connected")).toBeInTheDocument());
    expect(within(saved).getByRole("switch")).toBeEnabled();
    expect(document.body.innerHTML).not.toContain("sk-proj-secret");
    expect(credentials).toHaveBeenCalled();
  });
});

describe("settings: trusted news sources", () => {
  it("counts enabled sources, adds defaults on click, and cleans typed domains", async () => {
    const { last } = mount();
    expect(screen.getByText("No sources enabled — AI uses general knowledge for news.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("switch", { name: /Reuters/ }));
    expect(last().trusted_sources).toEqual([{ id: "reuters", label: "Reuters", url: "reuters.com", category: "News", enabled: true, custom: false }]);
    expect(screen.getByText("1 source enabled — AI will prioritize these.")).toBeInTheDocument();

    await userEvent.type(screen.getByPlaceholderText("domain.com"), "HTTPS://www.Example.COM/news/x{Enter}");
    expect(last().trusted_sources).toContainEqual(expect.objectContaining({ label: "example.com", url: "example.com", category: "Custom", enabled: true, custom: true }));
    await userEvent.type(screen.getByPlaceholderText("domain.com"), "example.com{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("Already in the list");
    await userEvent.clear(screen.getByPlaceholderText("domain.com"));
    await userEvent.type(screen.getByPlaceholderText("domain.com"), "localhost{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("Enter a valid domain, e.g. example.com");
    await userEvent.click(screen.getByRole("button", { name: "Remove source" }));
    expect(last().trusted_sources).toHaveLength(1);
  });

  it("treats a default domain as already listed and counts plural sources", () => {
    expect(cleanDomain(" http://www.A.b/c ")).toBe("a.b");
    expect(addCustom([], "", "reuters.com")).toBe("Already in the list");
    const two = [
      { id: "reuters", label: "Reuters", url: "reuters.com", category: "News", enabled: true, custom: false },
      { id: "custom_1", label: "x", url: "x.io", category: "Custom", enabled: true, custom: true },
    ];
    expect(statusLine(two)).toBe("2 sources enabled — AI will prioritize these.");
  });
});

describe("settings: exchange connections", () => {
  const openVenue = async (label: string) => {
    await userEvent.selectOptions(await screen.findByLabelText("Add an exchange"), label);
    return screen.getByLabelText(`${label} credentials`);
  };

  it("refuses a missing field before sending, and saves a venue's default environment in one call", async () => {
    const { fake } = mount();
    let form = await openVenue("OKX");
    await userEvent.type(within(form).getByLabelText("API Key"), "k");
    await userEvent.type(within(form).getByLabelText("Secret Key"), "s");
    await userEvent.click(within(form).getByRole("button", { name: "Connect" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Missing Passphrase");
    expect(fake.calls.some((c) => c.command === "save_keys")).toBe(false);
    await userEvent.click(within(form).getByRole("button", { name: "Cancel" }));

    form = await openVenue("Kalshi");
    await userEvent.type(within(form).getByLabelText("API Key ID"), " id ");
    await userEvent.type(within(form).getByLabelText("Private Key (PEM)"), "pem");
    await userEvent.click(within(form).getByRole("button", { name: "Connect" }));
    await waitFor(() =>
      expect(fake.calls.find((c) => c.command === "save_keys")?.args).toEqual({
        keys: { kalshi_api_key_id: "id", kalshi_private_key_pem: "pem", kalshi_environment: "demo" },
      }),
    );
    await waitFor(() => expect(screen.queryByLabelText("Kalshi credentials")).toBeNull());
  });

  it("signs in by OAuth, locking its button meanwhile, and keeps the form on the core's refusal", async () => {
    const { fake } = mount({}, {}, ["oauth_connect"]);
    const form = await openVenue("Coinbase");
    await userEvent.click(within(form).getByRole("button", { name: "Connect with Coinbase account" }));
    expect(within(form).getByRole("button", { name: "Opening browser…" })).toBeDisabled();
    await act(async () => fake.refuse("oauth_connect", "coinbase OAuth client_id not configured yet (pending app approval)"));
    expect(await screen.findByRole("alert")).toHaveTextContent("coinbase OAuth client_id not configured yet (pending app approval)");
    expect(within(form).getByRole("button", { name: "Connect with Coinbase account" })).toBeEnabled();
    expect(fake.calls.find((c) => c.command === "oauth_connect")?.args).toEqual({ platform: "coinbase" });
  });

  it("keeps the form and shows the core's text when saving fails", async () => {
    mount({ save_keys: () => { throw "keychain write failed for okx_api_key: locked"; } });
    const form = await openVenue("Binance");
    await userEvent.type(within(form).getByLabelText("API Key"), "k");
    await userEvent.type(within(form).getByLabelText("Secret Key"), "s");
    await userEvent.click(within(form).getByRole("button", { name: "Connect" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("keychain write failed for okx_api_key: locked");
    expect(screen.getByLabelText("Binance credentials")).toBeInTheDocument();
  });

  it("lists connected venues with their environment, tests them and removes by key and by sign-in", async () => {
    const status = { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, coinbase_api_key: true, coinbase_private_key: true };
    let testOk = true;
    const { fake } = mount({
      key_status: status,
      get_account_value: (a: Record<string, unknown>) => (a.account === "okx_environment" ? "production" : null),
      oauth_status: (a: Record<string, unknown>) => a.platform === "coinbase",
      oauth_disconnect: null,
      test_exchange_connection: () => {
        if (testOk) return "✓ balances\n✗ ticker: HTTP 500";
        throw "missing credentials for okx_api_key";
      },
    });
    const okx = await screen.findByRole("listitem", { name: "OKX" });
    await waitFor(() => expect(okx).toHaveTextContent("OKX (Production)"));
    await userEvent.click(within(okx).getByRole("button", { name: "Test" }));
    const report = await within(okx).findByLabelText("OKX test result");
    expect(report.textContent).toBe("✓ balances\n✗ ticker: HTTP 500");
    testOk = false;
    await userEvent.click(within(okx).getByRole("button", { name: "Test" }));
    await waitFor(() => expect(within(okx).getByLabelText("OKX test result")).toHaveTextContent("missing credentials for okx_api_key"));
    expect(within(okx).getByLabelText("OKX test result")).toHaveClass("is-bad");
    expect(screen.queryByRole("alert")).toBeNull();

    fake.calls.length = 0;
    await userEvent.click(within(screen.getByRole("listitem", { name: "Coinbase" })).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === "oauth_disconnect")).toBe(true));
    expect(fake.calls.filter((c) => ["clear_key", "oauth_disconnect"].includes(c.command)).map((c) => [c.command, c.args])).toEqual([
      ["clear_key", { account: "coinbase_api_key" }],
      ["clear_key", { account: "coinbase_private_key" }],
      ["oauth_disconnect", { platform: "coinbase" }],
    ]);
  });

  it("counts a sign-in alone as connected and removes it without clearing keys", async () => {
    const { fake } = mount({ oauth_status: (a: Record<string, unknown>) => a.platform === "coinbase", oauth_disconnect: null });
    const row = await screen.findByRole("listitem", { name: "Coinbase" });
    await userEvent.click(within(row).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === "oauth_disconnect")).toBe(true));
    expect(fake.calls.some((c) => c.command === "clear_key")).toBe(false);
  });

  it("offers only the suggestion when every venue is connected, and a failing send keeps the dialog", async () => {
    mount({ key_status: ALL_KEYS, submit_suggestion: () => { throw "Couldn't reach Discord: offline"; } });
    const list = await screen.findByLabelText("Add an exchange");
    await waitFor(() => expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(["Add +", "Don't see yours?"]));
    await userEvent.selectOptions(list, "Don't see yours?");
    const dialog = screen.getByRole("dialog", { name: "Suggest an exchange or provider" });
    const send = within(dialog).getByRole("button", { name: "Send suggestion" });
    await userEvent.type(within(dialog).getByRole("textbox"), "   ");
    expect(send).toBeDisabled();
    await userEvent.type(within(dialog).getByRole("textbox"), "Gemini");
    await userEvent.click(send);
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Couldn't reach Discord: offline");
  });
});
