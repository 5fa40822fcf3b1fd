import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OrderBookCard } from "./OrderBookCard";

const levels = (from: number, step: number, n: number) => Array.from({ length: n }, (_, i) => ({ price: from + i * step, quantity: 1 }));
const BOOK = { bids: levels(100, -1, 10), asks: levels(101, 1, 10) };
const alert = (highlights: object[]) =>
  window.dispatchEvent(new CustomEvent("zorve-ob-flash", { detail: { highlights, ts: Date.now() } }));

afterEach(() => vi.useRealTimers());

describe("order book card", () => {
  it("shows four levels a side, best ask lowest, and waits without a book", () => {
    const { rerender } = render(<OrderBookCard venueId="binance" pair="btcusd" />);
    expect(screen.getByText("Waiting for stream…")).toBeInTheDocument();
    rerender(<OrderBookCard venueId="okx" pair="btcusd" book={BOOK} />);
    const rows = document.querySelectorAll(".ob-row");
    expect(Array.from(rows).map((r) => r.firstElementChild!.nextElementSibling!.textContent)).toEqual([
      "104.00", "103.00", "102.00", "101.00", "100.00", "99.00", "98.00", "97.00",
    ]);
    expect(screen.getByText("spread 1.00")).not.toHaveClass("crossed");
  });

  it("shows a crossed book's spread highlighted and offers no BUY without asks", () => {
    const { rerender } = render(<OrderBookCard venueId="okx" pair="btcusd" book={{ bids: [{ price: 102, quantity: 1 }], asks: [{ price: 101, quantity: 1 }] }} />);
    expect(screen.getByText("spread -1.00")).toHaveClass("crossed");
    rerender(<OrderBookCard venueId="okx" pair="btcusd" book={{ bids: [{ price: 100, quantity: 1 }], asks: [] }} />);
    expect(screen.getByText("spread —")).toBeInTheDocument();
    fireEvent.mouseEnter(screen.getByTestId("best-bid").parentElement!.previousElementSibling!.previousElementSibling!);
    expect(screen.queryByRole("button", { name: "BUY" })).not.toBeInTheDocument();
    fireEvent.mouseEnter(screen.getByTestId("best-bid").parentElement!);
    expect(screen.getByRole("button", { name: "SELL" })).toBeInTheDocument();
  });

  it("flashes the level an alert names for six seconds, restarted by a second alert", () => {
    vi.useFakeTimers();
    render(<OrderBookCard venueId="okx" pair="btcusd" book={{ bids: [{ price: 100, quantity: 1 }], asks: [{ price: 101, quantity: 1 }] }} />);
    act(() => alert([{ platform: "okx", side: "bid", price: 100.4 }]));
    expect(screen.getByTestId("best-bid")).toHaveClass("is-flash");
    expect(screen.getByTestId("best-ask")).not.toHaveClass("is-flash");
    act(() => vi.advanceTimersByTime(5000));
    act(() => alert([{ platform: "okx", side: "bid", price: 100 }]));
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByTestId("best-bid")).toHaveClass("is-flash");
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId("best-bid")).not.toHaveClass("is-flash");
    act(() => alert([{ platform: "okx", side: "bid", price: 100, is_perp: true }]));
    expect(screen.getByTestId("best-bid")).not.toHaveClass("is-flash");
  });

  it("picks up a recent alert when its first book arrives", () => {
    window.__zorveLastFlash = { highlights: [{ platform: "okx", side: "ask", price: 101, is_perp: false }], ts: Date.now() - 20_000 };
    const { rerender } = render(<OrderBookCard venueId="okx" pair="btcusd" />);
    rerender(<OrderBookCard venueId="okx" pair="btcusd" book={{ bids: [], asks: [{ price: 101.2, quantity: 1 }] }} />);
    expect(screen.getByTestId("best-ask")).toHaveClass("is-flash");
  });
});
