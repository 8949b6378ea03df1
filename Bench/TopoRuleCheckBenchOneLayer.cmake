# TopoRuleCheckBenchOneLayer.cpp holds rows of TopoRuleCheckBench and is
# built into that program (TopoRuleCheckBench.cmake), not as one of its own.
