"""Writes run_loop_full.json, the full-shape run of the run-loop benchmarks.

One custom WETH/USDC pool priced by a flat custom spot, 100 agents each with a
continuous event every 10 blocks, staggered so that 10 fall due at every block,
each a small swap (even agents sell WETH, odd agents buy it) under a
one-comparison condition on the pair's market spot, and every metric collected
at every block, over 100,000 blocks of the 12-second chain.

Run from anywhere: python3 bench/config/run_loop_full_gen.py
"""
import json
import pathlib

START = 1_699_999_993  # a block boundary of the 12-second chain
BLOCKS = 100_000
AGENTS = 100
EVERY = 10


def agent(i):
    args = {"amount0_in": 0.01} if i % 2 == 0 else {"amount1_in": 20}
    return {
        "name": f"agent_{i:03d}",
        "wallet": {"WETH": 1000, "USDC": 2000000},
        "strategy": {
            "continuous_events": [
                {
                    "timestamp": START + 12 * (i % EVERY),
                    "name": "trade",
                    "frequency": EVERY,
                    "actions": [
                        {
                            "action_name": "swap",
                            "protocol_id": "weth_usdc",
                            "condition": 'common.market_spot:{pair="WETH/USDC"} > 1000',
                            "name": "swap",
                            "args": args,
                        }
                    ],
                }
            ]
        },
    }


def document():
    end = START + 12 * (BLOCKS - 1)
    return {
        "version": "1.0.0",
        "common": {
            "timestamp_start": START,
            "timestamp_end": end,
            "numeraire": "USDC",
            "block_step_metrics": 1,
            "collect_all_observables": True,
        },
        "agents": [agent(i) for i in range(AGENTS)],
        "spot": {"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": [START, end], "path": [2000, 2000]}}]},
        "simulation_environment": {
            "seed": 1,
            "tokens_info": {"WETH": {"decimals": 18}, "USDC": {"decimals": 6}},
            "protocols_to_simulate": {
                "uniswap_v3": {
                    "initial_state": {
                        "custom_state": {
                            "pools": [
                                {
                                    "pool_name": "weth_usdc",
                                    "symbol_token0": "WETH",
                                    "symbol_token1": "USDC",
                                    "fee_tier": 0.003,
                                    "initial_balance": {"amount": 100000, "unit": "token0"},
                                }
                            ]
                        }
                    }
                }
            },
        },
    }


if __name__ == "__main__":
    out = pathlib.Path(__file__).with_name("run_loop_full.json")
    out.write_text(json.dumps(document(), indent=1) + "\n")
